#pragma once
// The text table: every text the screens and dialogs show, by text id. Ids 1 to 5 are the job kinds' names.

#include <map>
#include <string>

namespace language {

// The text for id, or "langID " followed by the id when the table has none. Never fails.
std::string get(int id);

const std::map<int, std::string>& table();

}  // namespace language
