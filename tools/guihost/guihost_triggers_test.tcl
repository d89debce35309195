# The trigger commands of ::brenmor::pgmtq in regression mode, on the
# simulated chain data/sim/dummy_bit.chain (brenmor_guihost --regtest).
package require tcltest 2
namespace import ::tcltest::*
::tcltest::configure -verbose {} 

proc fails {script} { expr {[catch {uplevel 1 $script}] != 0} }

test options-1 {-l is ambiguous in the iteration test} { fails {pgmtq_frame_trigger_integrity_iteration_test -l} } 1
test options-2 {-li selects limited} { fails {pgmtq_frame_trigger_integrity_iteration_test -li -iter 2} } 0
test options-3 {-lo is long help} { fails {pgmtq_frame_trigger_integrity_iteration_test -lo} } 0
test options-4 {-t begins tdi and tdo} { fails {pgmtq_frame_trigger_debugging_set_clock -t 5} } 1
test options-5 {-tab 2 changes nothing} {
    pgmtq_frame_trigger_tab_selection -tab 1
    pgmtq_frame_trigger_tab_selection -tab 2
    pgmtq_frame_trigger_debugging_command_selection -index 0
    pgmtq_frame_trigger_debugging_set_clock -v 5
    pgmtq_modal_dialog_accept
} 1

test cable-1 {the cable is chosen through the hardware dialog} {
    pgmtq_frame_trigger_jtag_setup -select "EthernetFennick"
    pgmtq_frame_trigger_tab_selection -tab 0
    pgmtq_frame_trigger_integrity_test_chain
    pgmtq_frame_trigger_integrity_iteration_test -limited -iter 3
    pgmtq_frame_trigger_integrity_run_start
} {}

test commands-1 {single commands} {
    pgmtq_frame_trigger_tab_selection -tab 1
    pgmtq_frame_trigger_debugging_command_selection -index 0
    pgmtq_frame_trigger_debugging_tap_state_selection -index 1
    pgmtq_frame_trigger_debugging_set_clock -value 100
    pgmtq_frame_trigger_debugging_run
    pgmtq_frame_trigger_debugging_command_selection -index 3
    pgmtq_frame_trigger_debugging_tap_state_selection -index 4
    pgmtq_frame_trigger_debugging_run
} {}

test open-log-1 {a missing log file is an error, the dialog is not left waiting} {
    pgmtq_frame_trigger_tab_selection -tab 1
    list [catch {pgmtq_frame_trigger_debugging_open_chain_log -path /nonexistent/brenmor/x.svf} msg] $msg
} {1 {Can't open file /nonexistent/brenmor/x.svf: No such file or directory}}

test open-log-2 {a folder or a FIFO is an error too, never opened} {
    set fifo [file join [::tcltest::makeDirectory guihost_log] f.svf]
    exec mkfifo $fifo
    set answers {}
    foreach path [list [file dirname $fifo] $fifo] {
        catch {pgmtq_frame_trigger_debugging_open_chain_log -path $path} msg
        lappend answers [string map [list $path P] $msg]
    }
    ::tcltest::removeDirectory guihost_log
    set answers
} {{Can't open file P: it is a folder, not a regular file} {Can't open file P: it is a FIFO, not a regular file}}

test open-log-3 {a file the player does not take is an error, not a run} {
    set long [::tcltest::makeFile "SDR 1200 TDI ([string repeat 0 300]);" long.svf]
    set answer [list [catch {pgmtq_frame_trigger_debugging_open_chain_log -path $long} msg] [string map [list $long P] $msg]]
    ::tcltest::removeFile long.svf
    set answer
} {1 {Can't run file P: the player takes no empty file and no line of 300 characters or more}}

set dir [::tcltest::makeDirectory guihost]
test save-1 {a path holding quote, dollar and bracket reaches the dialog verbatim} {
    set path [file join $dir {a "b" $c [d].svf}]
    guihost_save_session_log $path
    set text ""
    if {[file exists $path]} {
        set f [open $path]
        set text [read $f]
        close $f
    }
    list [file tail $path] [regexp {STATE DRSHIFT;} $text]
} {{a "b" $c [d].svf} 1}
# Saves the session log over an existing file and gives what the file then holds.
proc save_over {path} {
    set f [open $path w]
    puts $f old
    close $f
    guihost_save_session_log $path
    set f [open $path]
    set text [read $f]
    close $f
    return $text
}
test save-2 {a file that exists is replaced: the dialog's question is answered} {
    regexp {STATE DRSHIFT;} [save_over [file join $dir old.svf]]
} 1
test save-3 {a folder or no name is refused, the dialog is not left waiting} {
    set answers {}
    foreach path [list $dir ""] {
        catch {guihost_save_session_log $path} msg
        lappend answers [string map [list $dir D] $msg]
    }
    set answers
} {{Can't write file D: it is a folder} {Can't write file : no file is named}}
test save-4 {a file that cannot be written is an error naming the reason} {
    set path [file join $dir missing x.svf]
    list [catch {guihost_save_session_log $path} msg] [string map [list $dir D] $msg] [file exists $path]
} {1 {Cannot open D/missing/x.svf for writing: No such file or directory} 0}
test save-5 {a name ending in .svf in another case is the file written} {
    set text [save_over [file join $dir OLD.SVF]]
    list [regexp {STATE DRSHIFT;} $text] [lsort [glob -tails -directory $dir OLD.*]]
} {1 OLD.SVF}
::tcltest::removeDirectory guihost

test load-1 {the programming package loads into the shell from a script} {
    set lib [file join [file dirname [file dirname [info nameofexecutable]]] lib libprogtcl.so]
    load $lib Pgmtcl
    list [lsort [info commands pgmtcl_*]] [package provide ::brenmor::pgmtcl]
} {{pgmtcl_end_pct pgmtcl_send_command pgmtcl_start_pct} 1.0}

if {$::tcltest::numTests(Failed) == 0} { puts "guihost triggers: ok" }
cleanupTests
