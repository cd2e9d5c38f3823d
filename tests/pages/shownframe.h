#pragma once
// The page side of the main window, shown, with its tree and a passed manager login.

#include "pages/pageframe.h"

#include <memory>

namespace tavro::test {

inline std::unique_ptr<PageFrame> shownFrame()
{
    auto frame = std::make_unique<PageFrame>();
    frame->setLoginGuard([] { return true; });
    frame->subInitTree();
    frame->resize(900, 600);
    frame->show();
    return frame;
}

}  // namespace tavro::test
