// Authenticode signing of a launcher through osslsigncode, shared by `sign` and `build`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

#include <CLI/CLI.hpp>

namespace pyxaro::packer::tool {

struct SignOptions {
    std::string pkcs12; // empty: no signing
    std::optional<std::string> passwordFile;
    std::optional<std::string> timestampUrl;
};

void AddSignOptions(CLI::App& command, SignOptions& options);

// Throws PackError when the options cannot work (a file missing, a password file without a
// PKCS#12 file), so that a build can refuse them before it starts.
void CheckSignOptions(const SignOptions& options);

// Writes the image checksum into the PE image's header (see ImageChecksum); throws PackError
// for a file that is not a PE image.
void WriteImageChecksum(const std::filesystem::path& image);

// Writes the signed input to output (the two may be the same file) with the given mode, by
// way of ReplaceFile; throws PackError with osslsigncode's own words when signing fails.
void SignExecutable(const std::filesystem::path& input, const std::filesystem::path& output,
                    mode_t mode, const SignOptions& options);

} // namespace pyxaro::packer::tool
