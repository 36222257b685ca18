#pragma once
// Random version-4 UUIDs in lower-case hyphenated text: the ids of OBS
// requests, automation steps, chat commands, raid history entries.
#include <string>

namespace corvane::records {

std::string new_uuid_v4();

}  // namespace corvane::records
