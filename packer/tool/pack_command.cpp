// pyxaro-pack pack: a folder becomes a Payload block.
#include <chrono>
#include <cstdio>
#include <memory>

#include <unistd.h>

#include "packer/quote.h"
#include "packer/tool/commands.h"
#include "packer/tool/messages.h"
#include "packer/writer.h"

namespace pyxaro::packer::tool {

namespace {

// Filled in by the options that SetupPack binds to its fields; RunPack copies the compression
// fields into PackOptions one by one, so an unset windowLog stays unset there too.
struct PackArguments {
    std::string folder;
    std::string program;
    std::string output;
    int level = 19;
    std::optional<int> windowLog;
    bool longDistance = false;
    bool checksum = false;
    int threads = 0;
    std::vector<std::string> exclude;
    bool quiet = false;
};

// Decimal megabytes with one decimal place: 2,500,000 bytes gives "2.5 MB".
std::string Megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// A one-line progress display on the terminal: it appears only once a pack has taken a
// moment, is redrawn at most ten times a second, and is wiped at the end.
class ProgressLine {
  public:
    // Nothing is drawn in the first 500 ms after construction, nor within 100 ms of the last draw.
    // Because last_ starts at the clock's epoch, the first call after 500 ms always draws. The
    // carriage return and %-78s pad each line so that a shorter text fully covers a longer earlier
    // one.
    void Update(std::uint64_t done, std::uint64_t total) {
        auto now = Clock::now();
        if (now - start_ < std::chrono::milliseconds(500) ||
            now - last_ < std::chrono::milliseconds(100)) {
            return;
        }
        last_ = now;
        shown_ = true;
        std::fprintf(
            stderr, "\r%-78s",
            PackingProgress(done, total, std::chrono::duration<double>(now - start_).count())
                .c_str());
        std::fflush(stderr);
    }

    // Only a line that was actually drawn is blanked, with 78 spaces, and the cursor returns to
    // the line start, so later output begins on a clean line.
    ~ProgressLine() {
        if (shown_) {
            std::fprintf(stderr, "\r%78s\r", "");
            std::fflush(stderr);
        }
    }

  private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_{};
    bool shown_ = false;
};

int RunPack(const PackArguments& arguments) {
    PackOptions options;
    options.level = arguments.level;
    options.windowLog = arguments.windowLog;
    options.longDistance = arguments.longDistance;
    options.checksum = arguments.checksum;
    options.threads = arguments.threads;
    // The display lives on the heap so that it can be destroyed before the summary. It is made
    // only when stderr is a terminal and --quiet is absent, so redirected output never receives
    // carriage-return redraws.
    std::unique_ptr<ProgressLine> progress;
    if (!arguments.quiet && ::isatty(STDERR_FILENO)) {
        progress = std::make_unique<ProgressLine>();
        options.progress = [&](std::uint64_t done, std::uint64_t total) {
            progress->Update(done, total);
        };
    }
    // Every pattern is parsed before PackFolder runs, so a malformed pattern stops the command
    // before any packing work starts.
    std::vector<ExcludePattern> exclude;
    for (const std::string& pattern : arguments.exclude) {
        exclude.push_back(ParseExcludePattern(pattern));
    }
    // PackFolder fills this with the files the patterns left out; only their count is reported.
    std::vector<std::u16string> excluded;
    PackSummary summary = PackFolder(
        arguments.folder, arguments.program, arguments.output, options,
        [](const std::string& warning) { PrintWarning("pack", warning); }, exclude, &excluded);
    // Destroying the display here wipes the progress line before the summary goes to stdout;
    // otherwise both could share one terminal line.
    progress.reset();
    if (!arguments.quiet) {
        std::printf("packed %s (%s) into %s: block of %llu bytes, window %llu bytes\n",
                    Counted(summary.files, "file", "files").c_str(),
                    Megabytes(summary.contentBytes).c_str(), Quoted(arguments.output).c_str(),
                    static_cast<unsigned long long>(summary.blockBytes),
                    static_cast<unsigned long long>(summary.windowSize));
        if (!excluded.empty()) {
            std::printf("left out %s that --exclude patterns match\n",
                        Counted(excluded.size(), "file", "files").c_str());
        }
    }
    return ExitSuccess;
}

} // namespace

CommandRun SetupPack(CLI::App& command) {
    // Shared ownership keeps the fields that the options write into alive after SetupPack returns,
    // because the returned closure reads them only after parsing.
    auto arguments = std::make_shared<PackArguments>();
    command.add_option("folder", arguments->folder, "The application folder")->required();
    command
        .add_option("--program", arguments->program,
                    "The file to start, relative to the folder; stored first")
        ->required();
    command.add_option("--output,-o", arguments->output, "The block file to write")->required();
    command.add_option("--level", arguments->level, "zstd compression level")
        ->capture_default_str();
    command.add_option("--window-log", arguments->windowLog,
                       "zstd window log, at most 27 (default: the level's own)");
    command.add_flag("--long", arguments->longDistance, "Long-distance matching");
    command.add_flag("--checksum", arguments->checksum, "Store a content checksum in the frame");
    command.add_option("--threads", arguments->threads,
                       "Compression workers (default, or 0: one per processor); the block is "
                       "the same for any number");
    // With no extra arguments allowed, each --exclude takes exactly one value, and TakeAll keeps
    // every repetition rather than only the last.
    command
        .add_option("--exclude", arguments->exclude,
                    "Leave out the files that match a pattern (repeatable; see docs/settings.md)")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command.add_flag("--quiet,-q", arguments->quiet, "No progress display and no summary");
    return [arguments] { return RunPack(*arguments); };
}

} // namespace pyxaro::packer::tool
