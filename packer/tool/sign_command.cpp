// pyxaro-pack sign, and the signing step of pyxaro-pack build: Authenticode signing of a
// launcher with osslsigncode. The Payload lies inside the image's read-only data, so the
// signature covers it like any other part of the image, and a changed byte of it breaks the
// signature.
#include "packer/tool/sign.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "packer/error.h"
#include "packer/mapped_file.h"
#include "packer/pe_image.h"
#include "packer/quote.h"
#include "packer/replace_file.h"
#include "packer/tool/commands.h"
#include "packer/tool/messages.h"
#include "packer/tool/run.h"
#include "packer/tool/temporary_folder.h"

namespace fs = std::filesystem;

namespace pyxaro::packer::tool {

namespace {

void CheckReadable(const char* what, const std::string& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
        throw PackError(std::string(what) + " " + Quoted(path) + " is not a file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw PackError(std::string("cannot read ") + what + " " + Quoted(path) + ": " +
                        std::strerror(errno));
    }
}

// The signing time written into the signature when there is no timestamp: fixed, so that the
// same inputs give the same bytes. SOURCE_DATE_EPOCH, the usual setting of reproducible
// builds, when it is a plain number of seconds; else the start of 1970.
std::string FixedSigningTime() {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch != nullptr && *epoch != 0 && std::strlen(epoch) <= 12 &&
        std::strspn(epoch, "0123456789") == std::strlen(epoch)) {
        return epoch;
    }
    return "0";
}

struct SignArguments {
    std::string executable;
    std::string output;
    SignOptions sign;
};

int RunSign(const SignArguments& arguments) {
    const std::string& output = arguments.output.empty() ? arguments.executable : arguments.output;
    // The signed launcher keeps the permissions of the one signed.
    struct stat status {};
    mode_t mode = ::stat(arguments.executable.c_str(), &status) == 0 ? status.st_mode & 07777
                                                                     : NewFileMode(true);
    SignExecutable(arguments.executable, output, mode, arguments.sign);
    std::printf("signed %s\n", Quoted(output).c_str());
    return ExitSuccess;
}

} // namespace

void AddSignOptions(CLI::App& command, SignOptions& options) {
    command.add_option("--sign-pkcs12", options.pkcs12,
                       "Sign with Authenticode (osslsigncode), with the key and certificate "
                       "chain of this PKCS#12 file");
    command.add_option("--sign-password-file", options.passwordFile,
                       "A file whose first line is the PKCS#12 file's password");
    command.add_option("--timestamp-url", options.timestampUrl,
                       "An RFC 3161 time-stamp server to countersign the signature (needs the "
                       "network; without it the same inputs give the same signed bytes)");
}

void CheckSignOptions(const SignOptions& options) {
    if (options.pkcs12.empty()) {
        if (options.passwordFile || options.timestampUrl) {
            throw PackError("--sign-password-file and --timestamp-url need --sign-pkcs12");
        }
        return;
    }
    CheckReadable("the PKCS#12 file", options.pkcs12);
    if (options.passwordFile) {
        CheckReadable("the password file", *options.passwordFile);
    }
    if (options.timestampUrl && options.timestampUrl->empty()) {
        throw PackError("--timestamp-url is empty");
    }
}

void SignExecutable(const fs::path& input, const fs::path& output, mode_t mode,
                    const SignOptions& options) {
    CheckSignOptions(options);
    std::error_code error;
    if (!fs::is_regular_file(input, error)) {
        throw PackError("the executable " + Quoted(input.string()) + " is not a file");
    }
    // osslsigncode writes a file by its name and refuses one that exists: it writes into a
    // private folder of ours, and the signed bytes then replace the output, so that a failed or
    // interrupted signing never leaves a half-written launcher under the output's name.
    TemporaryFolder staging("pyxaro-sign-", "a temporary folder for signing");
    const fs::path staged = staging.Path() / "signed.exe";
    std::vector<std::string> command = {"osslsigncode", "sign",         "-pkcs12", options.pkcs12,
                                        "-h",           "sha256",       "-in",     input.string(),
                                        "-out",         staged.string()};
    if (options.passwordFile) {
        command.insert(command.begin() + 4, {"-readpass", *options.passwordFile});
    } else {
        command.insert(command.begin() + 4, {"-pass", ""});
    }
    if (options.timestampUrl) {
        command.insert(command.begin() + 2, {"-ts", *options.timestampUrl});
    } else {
        command.insert(command.begin() + 2, {"-time", FixedSigningTime()});
    }
    int status = 0;
    std::string log = CapturedOutput(command, status, 16384);
    if (status != 0) {
        throw PackError("signing " + Quoted(input.string()) + " with osslsigncode failed" +
                        (status == 127 ? " (is osslsigncode installed?)" : "") + ":\n" + log);
    }
    WriteImageChecksum(staged);
    ReplaceFileWithCopy(output, mode, staged);
}

void WriteImageChecksum(const fs::path& image) {
    std::uint64_t offset = 0;
    std::uint32_t checksum = 0;
    {
        MappedFile file(image);
        std::optional<PeImage> pe = PeImage::Read(file.Bytes());
        if (!pe) {
            throw PackError(Quoted(image.string()) + " is not a PE image");
        }
        offset = pe->ChecksumOffset();
        checksum = ImageChecksum(file.Bytes(), offset);
    }
    std::uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(checksum >> (8 * i));
    }
    int descriptor = ::open(image.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    bool written = descriptor >= 0 &&
                   ::pwrite(descriptor, bytes, sizeof bytes, static_cast<off_t>(offset)) == 4;
    if (descriptor >= 0 && ::close(descriptor) != 0) {
        written = false;
    }
    if (!written) {
        throw PackError("cannot write the image checksum of " + Quoted(image.string()) + ": " +
                        std::strerror(errno));
    }
}

CommandRun SetupSign(CLI::App& command) {
    auto arguments = std::make_shared<SignArguments>();
    command.add_option("executable", arguments->executable, "The launcher .exe to sign")
        ->required();
    command.add_option("--output,-o", arguments->output,
                       "Write the signed launcher here (default: replace the executable)");
    AddSignOptions(command, arguments->sign);
    command.get_option("--sign-pkcs12")->required();
    return [arguments] { return RunSign(*arguments); };
}

} // namespace pyxaro::packer::tool
