/*
 * Moves whole files between disk and memory. read_file_bytes reads a path or standard input in 64
 * KiB chunks, up to a byte limit. commit_file resolves a symbolic link to its final target and
 * checks the directory and any existing file. The producer then writes into an unnamed O_TMPFILE
 * file or, where that is unavailable, a hidden named temporary file. That file is flushed and
 * linked or renamed over the target, and the directory is flushed so the change survives a crash.
 * Devices, pipes and standard output are written directly instead, and check_writable runs the
 * same checks without writing anything.
 */
#include "file_bytes.h"

#include "error.h"
#include "image_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace imageops {

namespace {

// Reads errno, so it must be called before any other call can change it.
std::string cause() { return std::strerror(errno); }

using Producer = std::function<void(const OutputFile &)>;

// Loops because write may take only part of the bytes; an interrupted call is retried, and a
// return of zero is treated as failure so the loop cannot spin.
void write_all(int fd, std::span<const uint8_t> bytes, const std::string &name)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Error(name + ": cannot write: " + (n < 0 ? cause() : std::string("nothing written")));
        done += static_cast<size_t>(n);
    }
}

// Where the bytes really go: a symbolic link's final target (which need not exist
// yet), else the path itself.
std::string resolved_target(const std::string &path)
{
    std::string target = path;
    // The hop limit stops a cycle of links from looping forever.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return target;
        char link[PATH_MAX];
        ssize_t n = readlink(target.c_str(), link, sizeof link - 1);
        if (n < 0)
            throw Error(path + ": cannot follow the symbolic link: " + cause());
        link[n] = '\0';
        auto slash = target.find_last_of('/');
        // A relative link is resolved against the link's own directory: out/a.png pointing to
        // b.png becomes out/b.png.
        target = link[0] == '/' || slash == std::string::npos ? std::string(link)
                                                               : target.substr(0, slash + 1) + link;
    }
    throw Error(path + ": cannot follow the symbolic link: too many levels");
}

// For example, a.png gives ., /a.png gives / and x/y/a.png gives x/y.
std::string directory_of(const std::string &target)
{
    auto slash = target.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : target.substr(0, slash);
}

std::string base_name(const std::string &target)
{
    auto slash = target.find_last_of('/');
    return slash == std::string::npos ? target : target.substr(slash + 1);
}

// A new file's permissions: the target's own when it exists, else the usual 0666
// less the umask (applied by open).
struct Existing {
    bool exists = false;
    struct stat st {};
};

Existing existing_target(const std::string &target, const std::string &name)
{
    Existing e;
    // stat follows links, so this sees the final file; a missing file (ENOENT) is accepted, and
    // any other failure is not.
    if (stat(target.c_str(), &e.st) == 0) {
        e.exists = true;
        if (S_ISDIR(e.st.st_mode))
            throw Error(name + ": is a directory");
        // Root may write anything, so the permission bits say whether the user
        // meant the file to be kept.
        if (S_ISREG(e.st.st_mode) && (access(target.c_str(), W_OK) != 0 || (e.st.st_mode & 0222) == 0))
            throw Error(name + ": the file is read-only; not replaced");
    } else if (errno != ENOENT) {
        throw Error(name + ": cannot write: " + cause());
    }
    return e;
}

void check_directory(const std::string &dir, const std::string &name)
{
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        throw Error(name + ": cannot write to the directory " + dir + ": " + cause());
    if (!S_ISDIR(st.st_mode))
        throw Error(name + ": cannot write to " + dir + ": not a directory");
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        throw Error(name + ": cannot write to the directory " + dir + ": " + cause());
}

void sync_directory(const std::string &dir, const std::string &name)
{
    Descriptor d(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() < 0 || fsync(d.get()) != 0)
        throw Error(name + ": cannot flush the directory to disk: " + cause());
}

// Builds dir/.base.partial- followed by 12 hex digits from 48 random bits; the generator is seeded
// once per process and shared by every call.
std::string unique_name(const std::string &dir, const std::string &base)
{
    static std::mt19937_64 random{std::random_device{}()};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "%012llx", static_cast<unsigned long long>(random() & 0xffffffffffffULL));
    return dir + "/." + base + ".partial-" + suffix;
}

void set_permissions(int fd, const Existing &existing, const std::string &name)
{
    if (!existing.exists)
        return;
    // The owner and group too where allowed (root replacing another's file); the
    // mode after them, since a change of owner clears set-id bits.
    if (fchown(fd, existing.st.st_uid, existing.st.st_gid) != 0 && errno != EPERM)
        throw Error(name + ": cannot keep the file's owner: " + cause());
    // 07777 keeps the set-id and sticky bits along with the permission bits.
    if (fchmod(fd, existing.st.st_mode & 07777) != 0)
        throw Error(name + ": cannot keep the file's permissions: " + cause());
}

// Writes through an unnamed file (O_TMPFILE) linked in once complete. False when the
// file system cannot make one, so the caller falls back to a named file.
bool commit_unnamed(const std::string &target, const std::string &dir, const Existing &existing,
                    const Producer &produce, const std::string &name)
{
    // O_TMPFILE makes a file in dir with no name, so nothing partial is ever visible under a name.
    Descriptor fd(open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        // These errors mean the kernel or file system lacks O_TMPFILE support; any other error is
        // a real failure.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT)
            return false;
        throw Error(name + ": cannot create the output file: " + cause());
    }
    set_permissions(fd.get(), existing, name);
    // Should produce throw, the unnamed file vanishes with its descriptor.
    produce(OutputFile{fd.get(), name, true});
    if (fsync(fd.get()) != 0)
        throw Error(name + ": cannot write: " + cause());
    char proc[64];
    // The /proc path lets linkat, following the link, give the unnamed file a name.
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd.get());
    // linkat never replaces a file, so it serves only when none existed; EEXIST means one appeared
    // after the check, and the rename path below takes over.
    if (!existing.exists && linkat(AT_FDCWD, proc, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (!existing.exists && errno != EEXIST)
        throw Error(name + ": cannot put the finished output in place: " + cause());
    // A file is there: link under a temporary name, then rename over it in one step.
    std::string temp = unique_name(dir, base_name(target));
    if (linkat(AT_FDCWD, proc, AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0)
        throw Error(name + ": cannot put the finished output in place: " + cause());
    // rename replaces the target in one step; on failure errno is saved before unlink, which could
    // overwrite it, and the temporary name is removed.
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        std::string why = cause();
        unlink(temp.c_str());
        throw Error(name + ": cannot put the finished output in place: " + why);
    }
    return true;
}

// The fallback: a named temporary file, removed on failure and on SIGINT, SIGTERM
// and SIGHUP, renamed over the target once flushed.
void commit_named(const std::string &target, const std::string &dir, const Existing &existing,
                  const Producer &produce, const std::string &name)
{
    std::string temp = unique_name(dir, base_name(target));
    // O_EXCL refuses a name that already exists, so a colliding random name fails instead of
    // writing into another file.
    Descriptor fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        throw Error(name + ": cannot create the output file: " + cause());
    // Registered before anything is written, so an interrupt from here on removes the temporary
    // file.
    PartialOutputGuard pending(temp);
    try {
        set_permissions(fd.get(), existing, name);
        produce(OutputFile{fd.get(), name, true});
        if (fsync(fd.get()) != 0)
            throw Error(name + ": cannot write: " + cause());
        if (std::rename(temp.c_str(), target.c_str()) != 0)
            throw Error(name + ": cannot put the finished output in place: " + cause());
    } catch (...) {
        unlink(temp.c_str());
        throw;
    }
}

} // namespace

Descriptor::~Descriptor()
{
    if (fd_ >= 0)
        close(fd_);
}

std::vector<uint8_t> read_file_bytes(const std::string &path, int64_t max_bytes)
{
    const bool standard = path == "-";
    const std::string name = standard ? std::string("standard input") : path;
    // Standard input is not owned, so the Descriptor holds -1 and closes nothing.
    Descriptor owned(standard ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = standard ? STDIN_FILENO : owned.get();
    if (fd < 0)
        throw Error(name + ": cannot open: " + cause());
    struct stat st;
    if (fstat(fd, &st) != 0)
        throw Error(name + ": cannot read: " + cause());
    if (S_ISDIR(st.st_mode))
        throw Error(name + ": is a directory");
    auto too_large = [&] {
        return Error(name + ": file is larger than the memory limit (" + std::to_string(max_bytes) + " bytes)");
    };
    std::vector<uint8_t> bytes;
    // A regular file's size is known, so an oversized one is refused up front and memory is
    // reserved once; pipes are checked chunk by chunk below.
    if (S_ISREG(st.st_mode)) {
        if (st.st_size > max_bytes)
            throw too_large();
        bytes.reserve(static_cast<size_t>(st.st_size));
    }
    uint8_t chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Error(name + ": cannot read: " + cause());
        if (n == 0)
            break;
        // Checked before appending, so the vector never grows beyond max_bytes.
        if (static_cast<int64_t>(bytes.size()) + n > max_bytes)
            throw too_large();
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

void check_writable(const std::string &path)
{
    if (is_standard_stream(path))
        return;
    std::string target = resolved_target(path);
    check_directory(directory_of(target), path);
    existing_target(target, path);
}

void OutputFile::write(std::span<const uint8_t> bytes) const { write_all(fd, bytes, name); }

void commit_file_bytes(const std::string &path, std::span<const uint8_t> bytes)
{
    commit_file(path, [bytes](const OutputFile &out) { out.write(bytes); });
}

void commit_file(const std::string &path, const Producer &produce)
{
    if (is_standard_stream(path)) {
        const std::string name = "standard output";
        // Standard output is written straight through and marked not seekable.
        produce(OutputFile{STDOUT_FILENO, name, false});
        return;
    }
    const std::string target = resolved_target(path);
    const std::string dir = directory_of(target);
    check_directory(dir, path);
    Existing existing = existing_target(target, path);
    // Such a target is written in place, so it gets no atomic replacement.
    if (existing.exists && !S_ISREG(existing.st.st_mode)) {
        // A device or a pipe (/dev/stdout, /dev/null) is written as it is.
        Descriptor fd(open(target.c_str(), O_WRONLY | O_CLOEXEC));
        if (fd.get() < 0)
            throw Error(path + ": cannot open: " + cause());
        produce(OutputFile{fd.get(), path, false});
        return;
    }
    // The named fallback runs only when O_TMPFILE is unavailable, not when the unnamed write
    // fails.
    if (!commit_unnamed(target, dir, existing, produce, path))
        commit_named(target, dir, existing, produce, path);
    // Flushing the directory makes the new name itself durable, not just the file's data.
    sync_directory(dir, path);
}

} // namespace imageops
