#pragma once
// The mail reader program's work: started by the client (platform/mailreaderclient.h) with the
// words and descriptors of platform/mailreaderprotocol.h, it limits itself, enters its sandbox
// (sandbox.h), reads its one mail (mimeparse.h) and writes its answer back.

namespace tavro::mailreader {

// The reader program's whole work (its main): `argv` as the client gives it. Never returns: the
// reader's exit status tells how it ended.
[[noreturn]] void runMailReader(int argc, char** argv);

}  // namespace tavro::mailreader
