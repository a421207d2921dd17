#include "seccomp_filter.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace ostrel {

namespace {

// The refused calls by their numbers on each instruction set, which the
// kernel's ABI fixes for good.
struct Refused {
    unsigned ptrace, processVmReadv, processVmWritev, perfEventOpen, bpf, addKey, requestKey,
        keyctl, ioctl;
};
constexpr Refused kX86_64{101, 310, 311, 298, 321, 248, 249, 250, 16};
constexpr Refused kI386{26, 347, 348, 336, 357, 286, 287, 288, 54};
#if defined(__x86_64__)
static_assert(__NR_ptrace == kX86_64.ptrace && __NR_ioctl == kX86_64.ioctl, "x86_64 numbers");
#elif defined(__i386__)
static_assert(__NR_ptrace == kI386.ptrace && __NR_ioctl == kI386.ioctl, "i386 numbers");
#endif
// x32 calls are x86_64 calls with this bit: none is allowed here.
constexpr unsigned kX32Bit = 0x40000000;

constexpr std::uint32_t kDeny = SECCOMP_RET_ERRNO | EPERM;

sock_filter load(std::uint32_t offset) { return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset); }
sock_filter jumpIfEqual(std::uint32_t value, std::uint8_t yes, std::uint8_t no) {
    return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, yes, no);
}
sock_filter answer(std::uint32_t what) { return BPF_STMT(BPF_RET | BPF_K, what); }

// The rules for one instruction set, ending in an answer: each refused
// number, then ioctl by its request.
std::vector<sock_filter> rulesFor(const Refused& n, bool x32) {
    std::vector<sock_filter> rules{load(offsetof(seccomp_data, nr))};
    if (x32) {
        rules.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kX32Bit, 0, 1));
        rules.push_back(answer(kDeny));
    }
    for (unsigned call : {n.ptrace, n.processVmReadv, n.processVmWritev, n.perfEventOpen, n.bpf,
                          n.addKey, n.requestKey, n.keyctl}) {
        rules.push_back(jumpIfEqual(call, 0, 1));
        rules.push_back(answer(kDeny));
    }
    // The request is the second argument; its low half on both word sizes.
    rules.insert(rules.end(), {jumpIfEqual(n.ioctl, 0, 4),
                               load(offsetof(seccomp_data, args) + sizeof(std::uint64_t)),
                               jumpIfEqual(TIOCSTI, 1, 0), jumpIfEqual(TIOCLINUX, 0, 1),
                               answer(kDeny), answer(SECCOMP_RET_ALLOW)});
    return rules;
}

}  // namespace

bool refuseReachingOthers(std::string& why) {
    std::vector<sock_filter> program;
    const std::pair<std::uint32_t, std::vector<sock_filter>> sets[] = {
        {AUDIT_ARCH_X86_64, rulesFor(kX86_64, true)}, {AUDIT_ARCH_I386, rulesFor(kI386, false)}};
    for (const auto& [arch, rules] : sets) {
        program.push_back(load(offsetof(seccomp_data, arch)));
        program.push_back(jumpIfEqual(arch, 0, static_cast<std::uint8_t>(rules.size())));
        program.insert(program.end(), rules.begin(), rules.end());
    }
    program.push_back(answer(SECCOMP_RET_ALLOW));  // other instruction sets run nothing here
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) != 0) {
        why = std::string("the kernel takes no seccomp filter: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace ostrel
