#include "mailreader/sandbox.h"

#include "platform/mailreaderprotocol.h"

#include <QString>

#include <cstring>
#include <linux/futex.h>
#include <memory>
#include <seccomp.h>
#include <sys/mman.h>
#include <vector>

namespace tavro::mailreader {

using platform::kMailReaderAnswerFd;
using platform::kMailReaderMailFd;

namespace {

Failure cantSandbox(const char* step, int error)
{
    return Failure::of(Fault::Failed, QStringLiteral("its reader's sandbox (seccomp) can't be set up: %1: %2")
                                          .arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(error))));
}

// One call the reader may make, when its arguments compare as given (all of them).
struct AllowedCall {
    int call;
    std::vector<scmp_arg_cmp> when;
};

std::vector<AllowedCall> allowedCalls()
{
    const auto onMail = SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(kMailReaderMailFd));
    const auto notExecutable = SCMP_A2(SCMP_CMP_MASKED_EQ, scmp_datum_t(PROT_EXEC), 0);
    return {
        {SCMP_SYS(pread64), {onMail}},
        // A reader that serves headers reads them one after another from its descriptor.
        {SCMP_SYS(read), {onMail}},
        {SCMP_SYS(write), {SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(kMailReaderAnswerFd))}},
        {SCMP_SYS(mmap), {notExecutable}},
        {SCMP_SYS(mprotect), {notExecutable}},
        {SCMP_SYS(munmap), {}},
        {SCMP_SYS(mremap), {}},
        {SCMP_SYS(brk), {}},
        // What the allocator gives back; no other advice (some reach beyond the process).
        {SCMP_SYS(madvise), {SCMP_A2(SCMP_CMP_EQ, scmp_datum_t(MADV_DONTNEED))}},
        {SCMP_SYS(madvise), {SCMP_A2(SCMP_CMP_EQ, scmp_datum_t(MADV_FREE))}},
        // A one-time initialisation of the libraries wakes whoever waits for it (no one: the
        // reader has one thread); a wait is not allowed.
        {SCMP_SYS(futex), {SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(FUTEX_WAKE_PRIVATE))}},
        {SCMP_SYS(futex), {SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(FUTEX_WAKE))}},
        {SCMP_SYS(exit), {}},
        {SCMP_SYS(exit_group), {}},
    };
}

}  // namespace

Outcome<void> enterMailReaderSandbox()
{
    const std::unique_ptr<void, void (*)(scmp_filter_ctx)> filter(seccomp_init(SCMP_ACT_KILL_PROCESS), seccomp_release);
    if (!filter)
        return cantSandbox("seccomp_init", ENOMEM);
    for (const AllowedCall& allowed : allowedCalls()) {
        const int added = seccomp_rule_add_array(filter.get(), SCMP_ACT_ALLOW, allowed.call,
                                                 unsigned(allowed.when.size()), allowed.when.data());
        if (added < 0)
            return cantSandbox("seccomp_rule_add", -added);
    }
    if (const int loaded = seccomp_load(filter.get()); loaded < 0)
        return cantSandbox("seccomp_load", -loaded);
    return {};
}

}  // namespace tavro::mailreader
