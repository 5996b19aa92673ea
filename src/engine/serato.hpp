// Questions about the Serato software itself: is it running, and where are its libraries.
#pragma once

#include <string>
#include <vector>

namespace tarvel {

// Whether any of the process names occurs, ignoring case, anywhere in the system's process
// list; false when the list can't be had.
bool serato_running(const std::vector<std::string>& processes);

// The matching rule of serato_running over a given process list text.
bool process_list_mentions(const std::string& process_list,
                           const std::vector<std::string>& processes);

// The folders searched for libraries by default: the given drive roots in their order, then
// the home folder's "Music", "Documents" and "Desktop".
std::vector<std::string> default_search_bases(const std::vector<std::string>& drive_roots);

// The Subcrates folders of the real Serato libraries directly inside the bases: normalised,
// each once, sorted by their lower-cased text. Bases that can't be examined are left out.
std::vector<std::string> detect_serato_roots(const std::vector<std::string>& bases);

}  // namespace tarvel
