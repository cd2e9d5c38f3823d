#pragma once
// The bounds of what one mail may ask of the MIME parser, as the settings give them: every reading
// of a mail carries them to the reader (mailreaderclient.h), whose shape walk and count of what the
// parser built hold the mail to them (mailreader/mimeshape.h).

#include <QtGlobal>

namespace tavro::platform {

// The most one mail may ask of the parser: how deep its multiparts nest (a multipart mail is 1
// deep) and how many parts it holds in all. Settings "Limits/MailNestingDepth" and
// "Limits/MailParts" (positive numbers; anything else gives the default).
struct MimeBounds {
    qint64 depth = 0;
    qint64 parts = 0;
};
inline constexpr const char* kMailNestingDepthLimit = "MailNestingDepth";
inline constexpr qint64 kDefaultMailNestingDepth = 50;
inline constexpr qint64 kMostMailNestingDepth = 1000000;
inline constexpr const char* kMailPartsLimit = "MailParts";
inline constexpr qint64 kDefaultMailParts = 1000;
inline constexpr qint64 kMostMailParts = 1000000;
MimeBounds mimeBounds();

}  // namespace tavro::platform
