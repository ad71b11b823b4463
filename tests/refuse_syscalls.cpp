// Starts a program with some system calls answered by an error (or by 0)
// instead of the kernel, as a container's seccomp profile, an older kernel
// or a file system that cannot do them would answer:
//
//   refuse_syscalls CALL:ANSWER[,CALL:ANSWER...] PROGRAM [ARGUMENTS...]
//
// CALL is copy_file_range, or pread64 for reads of 64 KiB or more (the
// dynamic loader reads libraries with smaller ones, which must still work).
// ANSWER is an errno name (ENOSYS, EXDEV, EPERM, EOPNOTSUPP, EINVAL, EIO)
// or 0, which returns 0 without doing anything ("nothing to copy"). The
// filter stays on across exec, so the program runs in this process, under
// this process ID.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t nativeArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t nativeArch = AUDIT_ARCH_AARCH64;
#else
#error "refuse_syscalls knows the system call numbers of x86_64 and aarch64 only"
#endif

struct Call {
    std::uint32_t number;
    std::uint32_t smallestRefusedSize;  // of its third argument, a byte count
};

struct Refusal {
    Call call;
    std::uint32_t answer;  // errno, or 0 for a plain 0
};

constexpr std::uint32_t largeRead = 64U << 10U;

std::optional<Call> callNamed(const std::string& name) {
    if (name == "copy_file_range") return Call{SYS_copy_file_range, 0};
    if (name == "pread64") return Call{SYS_pread64, largeRead};
    return std::nullopt;
}

std::optional<std::uint32_t> answerNumber(const std::string& name) {
    constexpr std::array<std::pair<const char*, int>, 7> answers{{{"0", 0},
                                                                  {"ENOSYS", ENOSYS},
                                                                  {"EXDEV", EXDEV},
                                                                  {"EPERM", EPERM},
                                                                  {"EOPNOTSUPP", EOPNOTSUPP},
                                                                  {"EINVAL", EINVAL},
                                                                  {"EIO", EIO}}};
    for (const auto& [text, number] : answers) {
        if (name == text) return static_cast<std::uint32_t>(number);
    }
    return std::nullopt;
}

std::optional<std::vector<Refusal>> parseRefusals(const std::string& list) {
    std::vector<Refusal> refusals;
    std::istringstream in{list};
    for (std::string item; std::getline(in, item, ',');) {
        const auto colon = item.find(':');
        if (colon == std::string::npos) return std::nullopt;
        const auto call = callNamed(item.substr(0, colon));
        const auto answer = answerNumber(item.substr(colon + 1));
        if (!call || !answer) return std::nullopt;
        refusals.push_back({*call, *answer});
    }
    if (refusals.empty()) return std::nullopt;
    return refusals;
}

sock_filter statement(std::uint16_t code, std::uint32_t k) {
    return BPF_STMT(code, k);
}

sock_filter jumpIfEqual(std::uint32_t k, std::uint8_t ifTrue, std::uint8_t ifFalse) {
    return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, ifTrue, ifFalse);
}

sock_filter jumpIfAtLeast(std::uint32_t k, std::uint8_t ifTrue, std::uint8_t ifFalse) {
    return BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, k, ifTrue, ifFalse);
}

// The two halves of the third argument (both targets are little-endian).
constexpr std::uint32_t sizeLow = offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t);
constexpr std::uint32_t sizeHigh = sizeLow + sizeof(std::uint32_t);

// Answers `refusal.answer` for its call, and goes on to what follows for
// every other call.
void appendRefusal(std::vector<sock_filter>& program, const Refusal& refusal) {
    const sock_filter refuse = statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | refusal.answer);
    program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    if (refusal.call.smallestRefusedSize == 0) {
        program.push_back(jumpIfEqual(refusal.call.number, 0, 1));
        program.push_back(refuse);
        return;
    }
    program.push_back(jumpIfEqual(refusal.call.number, 0, 5));
    program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, sizeHigh));
    program.push_back(jumpIfEqual(0, 0, 2));  // 4 GiB or more: refused
    program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, sizeLow));
    program.push_back(jumpIfAtLeast(refusal.call.smallestRefusedSize, 0, 1));
    program.push_back(refuse);
}

bool installFilter(const std::vector<Refusal>& refusals) {
    std::vector<sock_filter> program;
    // Calls of another architecture's numbering pass untouched.
    program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    program.push_back(jumpIfEqual(nativeArch, 1, 0));
    program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    for (const Refusal& refusal : refusals) appendRefusal(program, refusal);
    program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto refusals = argc >= 3 ? parseRefusals(argv[1]) : std::nullopt;
    if (!refusals) {
        std::fprintf(stderr,
                     "usage: refuse_syscalls CALL:ANSWER[,CALL:ANSWER...] PROGRAM [ARG...]\n");
        return 2;
    }
    if (!installFilter(*refusals)) {
        std::fprintf(stderr, "refuse_syscalls: cannot install the filter: %s\n",
                     std::strerror(errno));
        return 2;
    }
    ::execv(argv[2], argv + 2);
    std::fprintf(stderr, "refuse_syscalls: cannot start %s: %s\n", argv[2], std::strerror(errno));
    return 127;
}
