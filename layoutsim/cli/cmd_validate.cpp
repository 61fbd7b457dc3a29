// Placeholder for `validate` until the validator lands.
#include "cli.h"

namespace cli {

void addValidateCommand(CLI::App &, int &) {}

} // namespace cli
