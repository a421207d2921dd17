// Hostile: meddles with the process it runs in, as the build says
// (OSTREL_MEDDLE):
//   1 forks a helper while processing that, two seconds later, writes into
//     every descriptor it has;
//   2 forks a helper in effOpen that sleeps for a minute;
//   3 closes every descriptor in effOpen;
//   4 changes the working folder in effOpen;
//   5 sends SIGTERM to its whole process group in effOpen;
//   6 writes half a message into the bridge's channel (descriptor 3) while
//     processing, and hangs;
//   7 appends a number its process draws once (its pid may be any other
//     sandbox's too, in a PID namespace of its own) to the file
//     OSTREL_TEST_PIDS names in effOpen, and crashes processing audio at
//     22050 Hz;
//   8 forks in effOpen without end (each child sleeps), until it cannot;
//   9 forks a helper in effOpen that sleeps for a minute, and hangs
//     processing;
//   10 forks a child in effOpen that exits at once and is never collected.
// Helpers name themselves after OSTREL_TEST_HELPER (default
// "ostrel-helper"), so that a test can look for them afterwards.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "faulty.h"

namespace {

void nameHelper() {
    const char* name = std::getenv("OSTREL_TEST_HELPER");
    prctl(PR_SET_NAME, name != nullptr ? name : "ostrel-helper");
}

// A helper that outlives what started it, unless something ends it.
void startHelper(bool scribble) {
    if (fork() != 0) {
        return;
    }
    nameHelper();
    sleep(scribble ? 2 : 60);
    if (scribble) {
        static const char junk[] = "junk from a helper\n";
        for (int fd = 0; fd < 1024; ++fd) {
            (void)!write(fd, junk, sizeof junk - 1);
        }
    }
    _exit(0);
}

}  // namespace

class Meddles : public PassThrough {
public:
    using PassThrough::PassThrough;
    void open() override {
        switch (OSTREL_MEDDLE) {
        case 2: startHelper(false); break;
        case 3:
            for (int fd = 0; fd < 1024; ++fd) {
                ::close(fd);
            }
            break;
        case 4: (void)!chdir("/"); break;
        case 8:
            for (int k = 0; k < 100000; ++k) {
                const pid_t forked = fork();
                if (forked == 0) {
                    sleep(60);
                    _exit(0);
                }
                if (forked < 0) {
                    break;
                }
            }
            break;
        case 9: startHelper(false); break;
        case 10:
            if (fork() == 0) {
                _exit(0);
            }
            break;
        case 5: kill(0, SIGTERM); break;
        case 7:
            if (FILE* pids = std::fopen(std::getenv("OSTREL_TEST_PIDS"), "a")) {
                static const unsigned long drawn = [] {
                    unsigned long number = 0;
                    if (FILE* random = std::fopen("/dev/urandom", "rb")) {
                        (void)!std::fread(&number, sizeof number, 1, random);
                        std::fclose(random);
                    }
                    return number;
                }();
                std::fprintf(pids, "%lu\n", drawn);
                std::fclose(pids);
            }
            break;
        default: break;
        }
    }
    void processReplacing(float** inputs, float** outputs, std::int32_t frames) override {
        if (OSTREL_MEDDLE == 1 && !forked) {
            forked = true;
            startHelper(true);
        }
        if (OSTREL_MEDDLE == 7 && getSampleRate() == 22050.0f) {
            endBadly(1);
        }
        if (OSTREL_MEDDLE == 9) {
            endBadly(3);
        }
        if (OSTREL_MEDDLE == 6) {
            static const unsigned char half[] = {8, 0, 0, 0, 0};
            (void)!write(3, half, sizeof half);
            for (;;) {
                pause();
            }
        }
        PassThrough::processReplacing(inputs, outputs, frames);
    }

private:
    bool forked = false;
};

OSTREL_PLUGIN_ENTRY(Meddles)
