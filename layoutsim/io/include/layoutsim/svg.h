// Pictures of the module's dialogs as plain SVG, drawn from the dialog records
// of a run: each dialog as it opened and as it stood after the user script,
// side by side.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "layoutsim/host.h"

namespace sim {

// One SVG document holding, for each dialog of the run, two pictures side by
// side: the controls as the dialog opened (DialogRecord::atOpen) and as they
// stood when it ended (DialogRecord::controls). Each shows the panel with its
// title and its size (the size the module set, else the box of its controls),
// every control at its x and y with its label, a choice's entries with the
// chosen one marked, and bool buttons on or off. `caption` heads the picture.
// Label bytes are shown through displayText, so the document is valid UTF-8.
std::string dialogSvg(const std::vector<DialogRecord> &dialogs, const std::string &caption);

// The caption of a picture, for the people who read it beside the dialog's
// description: the server, the host and the scene, and in words what the
// user did between the two pictures (the steps of `script` that `dialog`
// played, its controls named by their labels).
std::string dialogCaption(const std::string &server, const std::string &sceneName, unsigned major, unsigned build,
                          const Script &script, const DialogRecord &dialog);

}  // namespace sim
