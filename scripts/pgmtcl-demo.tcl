# The Tcl package ::brenmor::pgmtcl on the simulated chain data/sim/sdm.chain:
# connects to the device-manager FPGA GLM196, sends it GET_IDCODE (0x10) and
# shows the refusal of the second device, which has no device manager.
#
#   BRENMOR_SIM_CHAIN=data/sim/sdm.chain tclsh8.6 scripts/pgmtcl-demo.tcl build/demo/lib
#
# The argument is the folder of libprogtcl.so and its pkgIndex.tcl.
if {$argc != 1} {
    puts stderr "usage: tclsh8.6 scripts/pgmtcl-demo.tcl <folder of libprogtcl.so>"
    exit 2
}
lappend auto_path [file normalize [lindex $argv 0]]
puts "package require ::brenmor::pgmtcl -> [package require ::brenmor::pgmtcl]"

proc show {script} {
    puts "% $script"
    if {[catch {uplevel #0 $script} result]} {
        foreach line [split $result \n] { puts "  error: $line" }
        return 1
    }
    foreach pair $result { puts "  [lindex $pair 0]: [lindex $pair 1]" }
    return 0
}

# Device 1, the GLM196: its device manager answers with a header word and
# the device's IDCODE.
if {[show {pgmtcl_start_pct -cable USB-Fennick}]} { exit 1 }
if {[show {pgmtcl_send_command -cmd_code 0x10}]} { exit 1 }
# Device 2, the ORB140, has no device manager: the command is refused.
if {[show {pgmtcl_start_pct -cable USB-Fennick -device_index 2}]} { exit 1 }
if {![show {pgmtcl_send_command -cmd_code 0x10}]} { exit 1 }
show {pgmtcl_end_pct}
