// Whole files in and out: inputs read into memory first (pipes and standard input
// included, which cannot be sought in), outputs put in place whole and durably.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace imageops {

// Closes the file descriptor it holds.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor();
    int get() const { return fd_; }

private:
    int fd_;
};

// The file's bytes ("-": standard input). Throws Error naming the file when it cannot
// be read or holds more than max_bytes.
std::vector<uint8_t> read_file_bytes(const std::string &path, int64_t max_bytes);

// Where commit_file's producer writes the file's content: the new file before it is
// put in place, or a device, pipe or standard output written as it is.
struct OutputFile {
    int fd;
    const std::string &name;  // names the output in messages
    // True for a new, empty regular file, which may be sought in (and read back); a
    // pipe or device can only be written in order.
    bool seekable;

    // Writes all of bytes at the current position; throws Error naming the output.
    void write(std::span<const uint8_t> bytes) const;
};

// Puts the file path ("-" or FORMAT:-: standard output) in place with what produce
// writes, so that path holds either its old content or all of the new one, after a
// crash or power loss too, and also when produce throws half way (the exception is
// passed on). See write_image for the rules on permissions, symbolic links and
// read-only targets.
void commit_file(const std::string &path, const std::function<void(const OutputFile &)> &produce);

// The same with bytes in memory.
void commit_file_bytes(const std::string &path, std::span<const uint8_t> bytes);

// Throws Error when commit_file_bytes would refuse path before writing anything:
// a missing or unwritable directory, a target that is a directory or read-only.
void check_writable(const std::string &path);

} // namespace imageops

namespace imageops {

// While it lives, names the temporary output being written to the interrupt handlers
// (remove_partial_output_on_signals), which remove it.
struct PartialOutputGuard {
    explicit PartialOutputGuard(const std::string &path);
    ~PartialOutputGuard();
    PartialOutputGuard(const PartialOutputGuard &) = delete;
    PartialOutputGuard &operator=(const PartialOutputGuard &) = delete;
};

} // namespace imageops
