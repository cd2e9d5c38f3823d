// tavro-mail-reader: reads one mail apart from the server (platform/mailstore.h,
// readMimeMessageFile), in its sandbox (platform/mailsandbox.h).
#include "platform/mailstore.h"

int main(int argc, char** argv) { tavro::platform::runMailReader(argc, argv); }
