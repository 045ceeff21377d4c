#pragma once

#include <string>

// File names as the system takes them: bytes, whatever their encoding, so a name
// that is not UTF-8 reaches the file system exactly as it was typed.
namespace kem19render
{
using Path = std::string;

// Against the working directory, "." and ".." folded away; empty stays empty.
Path absolutePath (const Path& name);
Path directoryOf (const Path& path); // "/" for a name at the top
Path fileNameOf (const Path& path);
// ".wav", in lower case; empty when the name has none.
std::string extensionOf (const Path& path);

// "-" as an output name: standard output.
bool isStandardOutputName (const Path& name);

// Both names stand for one file: the same inode where both exist, else the same
// place once links and ".." are resolved.
bool isSameFile (const Path& a, const Path& b);
} // namespace kem19render
