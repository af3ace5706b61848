// SPDX-License-Identifier: GPL-3.0-or-later
// Panel resources (.ui files), loaded by the name of their top widget as the input spells it.
// Contract: a panel is made, or the load fails with the resource or file status; a panel made can be
// asked for its caption and discarded.
#include "fuzz_check.h"
#include "qt_fuzz_main.h"
#include "tarq_ui.h"
#include "tarq_ui_test.h"

using namespace tarq::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t n) {
    ensureApplication();
    static const std::string path = scratchPath(".ui");
    const std::string_view text(reinterpret_cast<const char *>(input), n);
    writeFile(path, text);
    std::string name = "P";
    if (size_t at = text.find("name=\""); at != std::string_view::npos) {
        const size_t end = text.find('"', at + 6);
        if (end != std::string_view::npos) name = std::string(text.substr(at + 6, end - at - 6));
    }
    const int panel = LoadPanel(0, path.c_str(), name.c_str());
    if (panel < 0) {
        FUZZ_CHECK(panel == UI_ERR_RESOURCE || panel == UI_ERR_FILE);
    } else {
        FUZZ_CHECK(panel > 0);
        std::string title;
        FUZZ_CHECK(GetPanelAttribute(panel, ATTR_TITLE, &title) >= 0);
        FUZZ_CHECK(DiscardPanel(panel) == UI_OK);
    }
    deliverDeletions();
    ForgetPanelResources(); // the next input is written to the same path
    return 0;
}
