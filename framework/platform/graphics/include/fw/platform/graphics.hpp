#pragma once
// What the machine offers for drawing.

namespace fw::platform {

// Whether a GPU render node is there to draw with (none on a virtual
// display or a plain server, where GL is emulated on the CPU).
bool has_gpu_render_node();

}  // namespace fw::platform
