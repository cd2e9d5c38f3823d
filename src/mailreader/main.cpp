// tavro-mail-reader: reads one mail apart from the server (platform/mailreaderclient.h,
// readMailInReader), in its sandbox (sandbox.h).
#include "mailreader/reader.h"

int main(int argc, char** argv) { tavro::mailreader::runMailReader(argc, argv); }
