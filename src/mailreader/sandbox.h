#pragma once
// The mail reader's sandbox. A reader of one mail (the program tavro-mail-reader, started by
// platform/mailreaderclient.h's readMailInReader) holds two descriptors: its mail, open for reading, and the pipe its answer
// goes back through. Once it has set itself up, and before it reads a byte of the mail, it enters
// the sandbox: a seccomp filter (libseccomp) that lets it read its mail (or the headers it serves,
// mailreaderclient.h's readHeaderInReader), write its answer, map,
// unmap and resize memory that is never executable, and end. Any other call (opening a file, a
// socket, a process, a signal to another) kills it at once with SIGSYS, so whatever a fault in the
// MIME library lets a mail do in the reader reaches nothing beyond it.

#include "platform/outcome.h"

namespace tavro::mailreader {

// Installs the filter on this process for good. Fails Failed, saying why, when the machine can't
// give it (a kernel without seccomp filters, a library that can't build it): the caller then reads
// no mail.
Outcome<void> enterMailReaderSandbox();

}  // namespace tavro::mailreader
