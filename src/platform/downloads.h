// Where downloads go, and how a finished one gets its final name without ever replacing a
// file (one implementation per platform).
#pragma once

#include <functional>
#include <string>

#include "core/result.h"

namespace qv::platform {

// The user's Downloads folder (the desktop's own setting), created when it is missing; the home
// folder when there is none or it cannot be made.
std::string downloads_folder();

// Whether a name is taken in the folder (a file, folder, link or anything else).
bool name_taken(const std::string& folder, const std::string& name);

// Moves `from` into `folder` under the first free name from `wanted` ("orders (1).xlsx" when
// "orders.xlsx" is there), atomically: an existing file is never replaced, even one that appears
// meanwhile. Answers the full path it got.
Result<std::string> move_without_replacing(const std::string& from, const std::string& folder,
                                           const std::string& wanted);

// Removes a file of ours (a partial download); a missing one is fine.
void remove_partial(const std::string& path);

// The file would run a program when opened with its default application (by its content,
// beyond what its name says).
bool opens_as_program(const std::string& path);

}  // namespace qv::platform
