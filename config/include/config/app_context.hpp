#pragma once
// Corvane's application context: identity, the window `main`, the updater
// settings, the interface's permissions and the built-in web files.
#include "fw/context.hpp"

// The built-in interface (generated at build time from the interface's dist/).
fw::AssetSet corvane_embedded_assets();

namespace corvane {

// Built from constants; the asset set is carried as given.
fw::Context build_app_context(fw::AssetSet assets);
// The same with the built-in interface.
fw::Context build_app_context();

// The resolved grant of the pages of window "main" (local content only).
fw::PermissionTable interface_permissions();

// The 32 by 32 RGBA window icon.
fw::Icon default_window_icon();

}  // namespace corvane
