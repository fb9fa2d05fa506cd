// FilePath: one file-system path of the accumulator files, with the few
// questions and changes the chain state asks of it.
//
// Exists counts anything the path names, a symbolic link included (even a
// dangling one); a path that is missing, or that runs through a file that is
// not a directory, does not exist. Every other failure is a FileException.
// All calls go through FileSystem::Get().
//
// Thread safety: a plain value; the calls are as safe as the file system's.
#ifndef QRV_LIBMW_MW_FILE_FILEPATH_H_
#define QRV_LIBMW_MW_FILE_FILEPATH_H_

#include <mw/common/Traits.h>

#include <filesystem>
#include <string>

#include <boost/filesystem/path.hpp>

class FilePath : public Traits::IPrintable
{
public:
    FilePath(std::filesystem::path path) : m_path(std::move(path)) {}
    FilePath(const boost::filesystem::path& path) : m_path(path.string()) {}
    FilePath(const char* path) : m_path(path) {}
    FilePath(const std::string& path) : m_path(path) {}
    FilePath(const FilePath&) = default;
    FilePath(FilePath&&) = default;
    FilePath& operator=(const FilePath&) = default;
    FilePath& operator=(FilePath&&) = default;
    ~FilePath() override = default;

    bool operator==(const FilePath& rhs) const { return m_path == rhs.m_path; }
    bool operator!=(const FilePath& rhs) const { return m_path != rhs.m_path; }

    // This path with one more component.
    FilePath GetChild(const std::filesystem::path& child) const { return FilePath(m_path / child); }
    FilePath GetChild(const char* child) const { return FilePath(m_path / child); }
    FilePath GetChild(const std::string& child) const { return FilePath(m_path / child); }
    // The directory holding this path. Throws "Can't find parent path for
    // {}" when there is none.
    FilePath GetParent() const;

    // Throws "Error ({}) while checking if {} exists" on a failure other
    // than a missing entry.
    bool Exists() const;
    // Exists without throwing: false on any failure.
    bool Exists_Safe() const noexcept;
    // Follows symbolic links. Throws "Error ({}) while checking if {} is a
    // directory" when the path cannot be looked at (a missing path too).
    bool IsDirectory() const;

    // Creates the directory and its missing ancestors; returns this path.
    // Throws "Error ({}) while trying to create directory {}" unless the
    // directory exists afterwards.
    FilePath CreateDir() const;
    // Removes the path, recursively. Throws "Error ({}) while trying to
    // remove {}" when removal fails and the path is still there.
    void Remove() const;

    const std::filesystem::path& GetFSPath() const { return m_path; }
    boost::filesystem::path ToBoost() const { return boost::filesystem::path(m_path.string()); }
    std::string ToString() const { return m_path.string(); }
    std::string Format() const override { return m_path.string(); }

private:
    std::filesystem::path m_path;
};

#endif  // QRV_LIBMW_MW_FILE_FILEPATH_H_
