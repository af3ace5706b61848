// SPDX-License-Identifier: GPL-3.0-or-later
// Language files, applied to the toolkit's sample panel. Contract: any readable file applies without
// harm, and no text that had a value loses it (a line without its translation keeps the original).
#include "fuzz_check.h"
#include "qt_fuzz_main.h"
#include "tarq_ui.h"

using namespace tarq::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t n) {
    ensureApplication();
    static const std::string path = scratchPath(".lwl");
    writeFile(path, std::string_view(reinterpret_cast<const char *>(input), n));
    const int panel = LoadPanel(0, TARQ_UI_SAMPLES, "SAMPLE");
    FUZZ_CHECK(panel > 0);
    FUZZ_CHECK(LocalizePanel(panel, path.c_str()) == UI_OK);
    std::string title, label, button;
    FUZZ_CHECK(GetPanelAttribute(panel, ATTR_TITLE, &title) >= 0 && !title.empty());
    FUZZ_CHECK(GetCtrlAttribute(panel, GetCtrlId(panel, "NUM"), ATTR_LABEL_TEXT, &label) >= 0 &&
               !label.empty());
    FUZZ_CHECK(GetCtrlAttribute(panel, GetCtrlId(panel, "TOGGLE"), ATTR_LABEL_TEXT, &button) >= 0 &&
               !button.empty());
    FUZZ_CHECK(DiscardPanel(panel) == UI_OK);
    deliverDeletions();
    return 0;
}
