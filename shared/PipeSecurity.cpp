#include "shared/PipeSecurity.h"

PipeSecurity PipeSecurity::systemAndAdministratorsOnly() {
    // A protected DACL (nothing inherited) with full access for LocalSystem (SY) and the built-in
    // Administrators group (BA) and no entry for anyone else.
    return PipeSecurity{"D:P(A;;GA;;;SY)(A;;GA;;;BA)", true};
}
