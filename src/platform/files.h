// File-system queries: folder listing, the running executable's path, the current folder.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Names (not paths) of the regular files in a folder, sorted by name. Empty when the folder
// cannot be read.
std::vector<std::string> listFiles(const std::string& folder);
// Names of every entry of a folder whatever its kind (files, folders, FIFOs, links, dangling ones
// too), sorted by name. Empty when the folder cannot be read.
std::vector<std::string> listEntries(const std::string& folder);

// Full path of the running executable; empty when it cannot be found.
std::string executablePath();

// The current working folder; empty when it cannot be found.
std::string currentDirectory();

// True when the path names an existing regular file / folder / anything at all.
bool isFile(const std::string& path);
bool isDirectory(const std::string& path);
bool exists(const std::string& path);

// Creates a folder (and its parents); true when it exists afterwards.
bool makeDirectories(const std::string& path);

}  // namespace platform
