// The Tcl package ::brenmor::pgmtq 1.0: start-up and registration (the
// trigger commands are in pgmtq_test.cpp).
#include <tcl.h>

#include "core_messages.h"
#include "core_tclbind.h"
#include "pgmtq_msg.h"
#include "pgmtq_test.h"

namespace {

constexpr const char TCL_SOURCE[] = "pgm/pgmtq/pgmtq_tcl";

struct STATIC_PACKAGE {
    STATIC_PACKAGE()
    {
        if (!ptcl_is_dynamically_loading()) Tcl_StaticPackage(nullptr, "Pgmtq", Pgmtq_Init, nullptr);
    }
};
__attribute__((init_priority(1002))) const STATIC_PACKAGE s_static_package;

}  // namespace

extern "C" int pgmtq_pgmtq_register_tcl()
{
    ptcl_begin_package_setup("::brenmor::pgmtq", "1.0", nullptr, nullptr, false);
    ptcl_register_callbacks(pgmtq_trigger_commands());
    ptcl_end_package_setup();
    Tcl_Interp* interp = ptcl_get_interpreter();
    if (interp == nullptr)
        MSG_INTERNAL_ERROR::report("A Tcl interpreter must exist before registering ::brenmor::pgmtq!", PGMTQ_MODULE,
                                   TCL_SOURCE, __LINE__);
    return Tcl_PkgProvideEx(interp, "::brenmor::pgmtq", "1.0", nullptr);
}

namespace {

void unregister_package(Tcl_Interp* interp)
{
    MSG_ASSERT(interp != NULL, PGMTQ_MODULE, TCL_SOURCE);
    ptcl_begin_package_setup("::brenmor::pgmtq", "1.0", "chaindbg", "pgmtq_pgmtq", true);
    ptcl_unregister_package(interp);
    ptcl_end_package_setup();
}

}  // namespace

extern "C" int pgmtq_pgmtq_unregister_tcl()
{
    unregister_package(ptcl_get_interpreter());
    return TCL_OK;
}

extern "C" int Pgmtq_Init(Tcl_Interp* interp)
{
    if (ptcl_is_dynamically_loading()) ptcl_init_entry(interp);
    pgmtq_pgmtq_register_tcl();
    return TCL_OK;
}

extern "C" int Pgmtq_Unload(Tcl_Interp* interp, int /*flags*/)
{
    // Unloads from the interpreter Tcl names, not the last one loaded into (another one, or deleted).
    unregister_package(interp != nullptr ? interp : ptcl_get_interpreter());
    return TCL_OK;
}

// The window requires the package by its short name; in a host that has not
// loaded it yet the library provides it at once.
int pgmtq_require_package()
{
    Tcl_Interp* interp = ptcl_get_interpreter();
    if (interp == nullptr) return TCL_ERROR;
    if (Tcl_PkgPresentEx(interp, "::brenmor::pgmtq", nullptr, 0, nullptr) == nullptr) {
        Tcl_ResetResult(interp);
        if (pgmtq_pgmtq_register_tcl() != TCL_OK) return TCL_ERROR;
    }
    if (Tcl_PkgPresentEx(interp, "pgmtq", nullptr, 0, nullptr) == nullptr) {
        Tcl_ResetResult(interp);
        Tcl_PkgProvideEx(interp, "pgmtq", "1.0", nullptr);
    }
    return ptcl_package_require("pgmtq", nullptr);
}

// The debugger's window: its menus drive the package, required first.
BUI_FRAME_WND* chaindbg_create_frame_wnd(BUI_FW_STATE_ENUM state, BUI_FRAME_INFO* info)
{
    MSG_ASSERT(pgmtq_require_package() == TCL_OK && "package require pgmtq must return TCL_OK", PGMTQ_MODULE,
               TCL_SOURCE);
    return new PGMTQ_FRAME_WND(info, state, nullptr, Qt::WindowFlags());
}
