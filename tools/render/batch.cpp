// A batch: every input (files, and the audio files in folders) rendered
// into one output folder under its own name, several at once. Each worker
// renders its files in one plug-in process, with fresh instances for each
// file and a fresh process after anything went wrong (PluginProcess). A
// file that fails does not stop the others; one progress line on a
// terminal, and a summary at the end.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "ostrel/audio/file_types.h"
#include "ostrel/host/sandbox.h"
#include "ostrel/tool/replaced_file.h"
#include "ostrel/tool/sandbox_note.h"
#include "ostrel/tool/text.h"
#include "render_stages.h"
#include "status_line.h"

namespace ostrel {

namespace {

const char* const kTool = "ostrel-render";

struct Job {
    std::string input;
    std::string output;
    bool ok = false;
    bool usage = false;  // it failed on a mistake in the command line
    std::string error;
};

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `name` in `folder`, with one slash between however the folder was given.
std::string joined(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The audio files a folder holds, by their extension, in name order. What
// else it holds (covers, playlists, notes, folders) is left out, each with a
// line that says why; hidden files are passed over. A file named on the
// command line is tried whatever its name.
bool filesIn(const std::string& folder, std::vector<std::string>& files,
             std::vector<std::string>& leftOut, std::string& error) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        error = "cannot read the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> names, others;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat status;
        const std::string path = joined(folder, name);
        if (name[0] == '.') {
            continue;
        }
        const bool found = stat(path.c_str(), &status) == 0;
        if (found && S_ISDIR(status.st_mode)) {
            others.push_back(path + "/: folders are not entered; give them by name");
        } else if (!found || !S_ISREG(status.st_mode) || fileTypeOf(name) == nullptr) {
            others.push_back(path + ": not a type the renderer reads; left out");
        } else {
            names.push_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    std::sort(others.begin(), others.end());
    for (const std::string& name : names) {
        files.push_back(joined(folder, name));
    }
    leftOut.insert(leftOut.end(), others.begin(), others.end());
    return true;
}

// The output's name: the input's, with --type's extension when there is one.
std::string outputName(const RenderOptions& options, const std::string& input) {
    std::string name = baseName(input);
    if (options.type) {
        const auto dot = name.rfind('.');
        name = (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + "." +
               fileTypeNamed(*options.type)->name;
    }
    return joined(options.outputDir, name);
}

bool planJobs(const RenderOptions& options, std::vector<Job>& jobs,
              std::vector<std::string>& leftOut, std::string& error) {
    struct stat status;
    if (stat(options.outputDir.c_str(), &status) != 0) {
        if (mkdir(options.outputDir.c_str(), 0777) != 0) {
            error =
                "cannot make the output folder " + options.outputDir + ": " + std::strerror(errno);
            return false;
        }
    } else if (!S_ISDIR(status.st_mode)) {
        error = "--output-dir " + options.outputDir + " is not a folder";
        return false;
    }
    std::vector<std::string> inputs;
    for (const std::string& input : options.inputs) {
        if (input == "-") {
            error = "standard input (-) is one file; render it alone, with an OUTPUT";
            return false;
        }
        if (stat(input.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            if (!filesIn(input, inputs, leftOut, error)) {
                return false;
            }
        } else {
            inputs.push_back(input);  // a file that does not exist fails as its render
        }
    }
    std::map<std::string, std::string> taken;  // output -> its input
    for (const std::string& input : inputs) {
        const std::string output = outputName(options, input);
        const auto [at, fresh] = taken.emplace(output, input);
        if (!fresh) {
            error = at->second + " and " + input + " would both be written as " + output;
            return false;
        }
        if (sameFile(input, output)) {
            error = "rendering " + input + " into " + options.outputDir +
                    " would write over it; choose another --output-dir or --type";
            return false;
        }
        jobs.push_back({input, output, false, false, ""});
    }
    if (jobs.empty()) {
        error = "no files to render";
        return false;
    }
    return true;
}

// The batch's line on a terminal, drawn again after every file; the
// workers' messages pass it one at a time.
class BatchLine {
public:
    BatchLine(bool show, std::size_t total) : line(show), total(total) {}
    void say(const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex);
        line.print(message);
    }
    void done(bool failed) {
        std::lock_guard<std::mutex> lock(mutex);
        ++finished;
        failures += failed ? 1 : 0;
        const int width = 30;
        line.draw(static_cast<int>(finished * width / total), width,
                  std::to_string(finished) + " of " + std::to_string(total) + " files" +
                      (failures > 0 ? ", " + std::to_string(failures) + " failed" : ""));
    }
    void end() {
        std::lock_guard<std::mutex> lock(mutex);
        line.end();
    }

private:
    std::mutex mutex;
    StatusLine line;
    std::size_t total;
    std::size_t finished = 0;
    std::size_t failures = 0;
};

// A batch's line about one file: it names the file first, unless the
// message names it itself. `kind` is "warning: ", "note: " or empty.
std::string lineAbout(const std::string& input, const char* kind, const std::string& message) {
    const std::string name = safeText(input), text = safeText(message);
    const bool named = text.find(name) != std::string::npos;
    return std::string(kTool) + ": " + (named ? "" : name + ": ") + kind + text + "\n";
}

}  // namespace

int renderBatch(const RenderOptions& options) {
    std::vector<Job> jobs;
    std::vector<std::string> leftOut;
    std::string error;
    const bool planned = planJobs(options, jobs, leftOut, error);
    for (const std::string& what : leftOut) {
        warning(kTool, what);
    }
    if (!planned) {
        return failure(kTool, error, 2);
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers = std::min<std::size_t>(
        jobs.size(), options.jobs > 0 ? static_cast<unsigned>(options.jobs) : cores);
    BatchLine line(!options.quiet && isatty(STDERR_FILENO), jobs.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> settingsSaid{false};
    auto work = [&] {
        // Each worker renders its files in one plug-in process. It claims
        // its next file before it ends the current one, so that the
        // process of its last file ends (and may fail) before that file is
        // written.
        PluginProcess process;
        for (std::size_t i = next++; i < jobs.size() && !sandboxesInterrupted();) {
            const std::size_t following = next++;
            process.keep = following < jobs.size();
            Job& job = jobs[i];
            i = following;
            RenderReport report;
            job.ok = renderOne(options, job.input, job.output, process, nullptr, report, job.error);
            job.usage = report.usage;
            std::string said;
            for (const std::string& what : report.warnings) {
                said += lineAbout(job.input, "warning: ", what);
            }
            if (!job.ok) {
                said += lineAbout(job.input, "", job.error);
            } else if (!options.quiet) {
                // The values set are the same for every file: said once.
                if (!report.settings.empty() && !settingsSaid.exchange(true)) {
                    for (const std::string& setting : report.settings) {
                        said += std::string(kTool) + ": " + setting + "\n";
                    }
                }
                for (const std::string& note : report.notes) {
                    said += lineAbout(job.input, "note: ", note);
                }
                said += std::string(kTool) + ": " + safeText(report.written) + "\n";
            }
            if (!said.empty()) {
                line.say(said);
            }
            line.done(!job.ok);
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < workers; ++w) {
        threads.emplace_back(work);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    line.end();
    std::size_t written = 0;
    bool misused = false;
    std::string failed;  // the files that failed, each said above with why
    for (const Job& job : jobs) {
        written += job.ok ? 1 : 0;
        misused = misused || job.usage;
        if (!job.ok && !job.error.empty()) {
            failed += (failed.empty() ? "" : ", ") + safeText(job.input);
        }
    }
    sayMissingProtection(kTool);
    if (options.quiet && written == jobs.size()) {
        return 0;
    }
    const std::string ending =
        sandboxesInterrupted() ? " before it was interrupted"
        : written == jobs.size()
            ? ""
            : "; " + std::to_string(jobs.size() - written) + " failed: " + failed;
    std::fprintf(stderr, "%s: rendered %zu of %zu files into %s%s\n", kTool, written, jobs.size(),
                 safeText(options.outputDir).c_str(), ending.c_str());
    return written == jobs.size() ? 0 : misused ? 2 : 1;
}

}  // namespace ostrel
