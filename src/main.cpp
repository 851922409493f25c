// The orvane executable: everything happens in the desktop application's run.
#include "desktop/app.hpp"

int main() { return orvane::desktop::run(); }
