#pragma once
// The content types the program serves files with, by their extension: one table for the front
// end's embedded files and for workspace pages.

#include <optional>
#include <string_view>

namespace larkspur::store {

// The content type of a file whose name ends in "." + `extension` (lower case, without the dot);
// nullopt for an extension not in the table.
std::optional<std::string_view> content_type_of_extension(std::string_view extension);

}  // namespace larkspur::store
