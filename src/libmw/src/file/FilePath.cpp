/*
 * Wraps a filesystem path with questions and actions that go through the installed FileSystem and
 * turn its error codes into exceptions naming the path. Status lookups decide whether an error
 * matters: a missing entry is a plain answer for Exists, and CreateDir accepts an error if the
 * directory is there afterwards.
 */
#include <mw/file/FilePath.h>

#include <mw/exceptions/FileException.h>
#include <mw/file/FileSystem.h>

#include <cerrno>

namespace {

// The lookup failed only because something on the way is missing.
bool IsMissing(const std::error_code& ec)
{
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

}  // namespace

FilePath FilePath::GetParent() const
{
    // A root such as "/" is its own parent, so without the second test a loop climbing upwards
    // would not end.
    if (!m_path.has_parent_path() || m_path.parent_path() == m_path) {
        ThrowFile_F("Can't find parent path for {}", *this);
    }
    return FilePath(m_path.parent_path());
}

bool FilePath::Exists() const
{
    FileSystem::FileStatus status;
    // Links are not followed, so a dangling symlink counts as existing.
    const std::error_code ec = FileSystem::Get().Status(m_path, false, status);
    if (!ec) return true;
    if (IsMissing(ec)) return false;
    ThrowFile_F("Error ({}) while checking if {} exists", ec, *this);
}

// Any lookup error gives false, so false does not prove the path is absent.
bool FilePath::Exists_Safe() const noexcept
{
    FileSystem::FileStatus status;
    return !FileSystem::Get().Status(m_path, false, status);
}

bool FilePath::IsDirectory() const
{
    FileSystem::FileStatus status;
    const std::error_code ec = FileSystem::Get().Status(m_path, true, status);
    if (ec) ThrowFile_F("Error ({}) while checking if {} is a directory", ec, *this);
    return status.type == FileSystem::FileType::DIRECTORY;
}

FilePath FilePath::CreateDir() const
{
    const std::error_code ec = FileSystem::Get().CreateDirectories(m_path);
    if (ec) {
        FileSystem::FileStatus status;
        // Another process may have created the directory first; links are followed here, so a
        // symlink to a directory is accepted too.
        const bool is_dir = !FileSystem::Get().Status(m_path, true, status) &&
                            status.type == FileSystem::FileType::DIRECTORY;
        if (!is_dir) ThrowFile_F("Error ({}) while trying to create directory {}", ec, *this);
    }
    return *this;
}

void FilePath::Remove() const
{
    const std::error_code ec = FileSystem::Get().RemoveAll(m_path);
    if (ec && Exists_Safe()) ThrowFile_F("Error ({}) while trying to remove {}", ec, *this);
}
