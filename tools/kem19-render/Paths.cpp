/*
 * Helpers that treat file names as byte strings: making a name absolute and normal, splitting off
 * its directory, file name or lower-case extension, spotting "-" as standard output, and telling
 * whether two names reach one file, first by inode, then by resolved path, then by normalised
 * text.
 */
#include "Paths.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sys/stat.h>

namespace kem19render
{
namespace fs = std::filesystem;

Path absolutePath (const Path& name)
{
    if (name.empty())
        return name;
    std::error_code error;
    const fs::path given (name);
    const auto full = given.is_absolute() ? given : fs::current_path (error) / given;
    auto normal = full.lexically_normal().string();
    // "a/b/" names a directory and must stay so; everything else loses a trailing slash.
    if (normal.size() > 1 && normal.back() == '/' && name.back() != '/')
        normal.pop_back();
    return normal;
}

Path directoryOf (const Path& path)
{
    const auto slash = path.find_last_of ('/');
    // "a" gives ".", "/a" gives "/", "a/b" gives "a".
    return slash == Path::npos ? Path (".") : slash == 0 ? Path ("/") : path.substr (0, slash);
}

Path fileNameOf (const Path& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == Path::npos ? path : path.substr (slash + 1);
}

std::string extensionOf (const Path& path)
{
    const auto name = fileNameOf (path);
    const auto dot = name.find_last_of ('.');
    // A leading dot, as in ".bashrc", is part of the name, not an extension.
    if (dot == std::string::npos || dot == 0)
        return {};
    auto extension = name.substr (dot);
    std::transform (extension.begin(), extension.end(), extension.begin(),
                    [] (unsigned char c) { return (char) std::tolower (c); });
    return extension;
}

bool isStandardOutputName (const Path& name)
{
    return name == "-";
}

bool isSameFile (const Path& a, const Path& b)
{
    struct stat infoA {}, infoB {};
    // stat follows links, so a link and its target count as the same file.
    if (::stat (a.c_str(), &infoA) == 0 && ::stat (b.c_str(), &infoB) == 0)
        return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;

    std::error_code errorA, errorB;
    const auto canonicalA = fs::weakly_canonical (fs::path (a), errorA);
    const auto canonicalB = fs::weakly_canonical (fs::path (b), errorB);
    // When resolving fails, the normalised absolute texts are compared instead.
    if (errorA || errorB)
        return absolutePath (a) == absolutePath (b);
    return canonicalA == canonicalB;
}
} // namespace kem19render
