// Whole files in and out: inputs read into memory first (pipes and standard input
// included, which cannot be sought in), outputs put in place whole and durably.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace imageops {

// The file's bytes ("-": standard input). Throws Error naming the file when it cannot
// be read or holds more than max_bytes.
std::vector<uint8_t> read_file_bytes(const std::string &path, int64_t max_bytes);

// Writes bytes as the file path ("-" or FORMAT:-: standard output) so that path holds
// either its old content or all of bytes, after a crash or power loss too. See
// write_image for the rules on permissions, symbolic links and read-only targets.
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
