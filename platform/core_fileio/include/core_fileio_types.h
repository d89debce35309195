// File-kind ids of core_fileio. Two separate numberings:
//  - FIO_EXTENSION_TYPE: a file kind named by its extension (".sof" = 84);
//  - FIO_FILE_TYPE: the input-kind ids of the generator and converters
//    (SRAM object = 75, ...), each with a default extension.
// The texts are in core_fileio_types.cpp (the only table of them).
#pragma once

#include <cstdint>

using FIO_EXTENSION_TYPE = std::uint16_t;
using FIO_FILE_TYPE = std::uint16_t;

// Extension types.
constexpr FIO_EXTENSION_TYPE FIO_NO_EXT = 0;
constexpr FIO_EXTENSION_TYPE FIO_MIF_EXT = 48;        // ".mif"   memory initialisation
constexpr FIO_EXTENSION_TYPE FIO_HEX_EXT = 49;        // ".hex"   hexadecimal (Orvix) data
constexpr FIO_EXTENSION_TYPE FIO_AMIF_EXT = 53;       // ".amif"  memory address map
constexpr FIO_EXTENSION_TYPE FIO_BIN_EXT = 63;        // ".bin"   HPS data / raw flash bytes
constexpr FIO_EXTENSION_TYPE FIO_FBIN_EXT = 65;       // ".fbin"  HPS data (second form)
constexpr FIO_EXTENSION_TYPE FIO_EBIN_EXT = 66;       // ".ebin"  encrypted HPS data output
constexpr FIO_EXTENSION_TYPE FIO_CDF_EXT = 83;        // ".cdf"   chain description
constexpr FIO_EXTENSION_TYPE FIO_SOF_EXT = 84;        // ".sof"   SRAM object
constexpr FIO_EXTENSION_TYPE FIO_POF_EXT = 85;        // ".pof"   programming object
constexpr FIO_EXTENSION_TYPE FIO_JAM_EXT = 86;        // ".jam"   STAPL text
constexpr FIO_EXTENSION_TYPE FIO_JBC_EXT = 87;        // ".jbc"   STAPL byte code
constexpr FIO_EXTENSION_TYPE FIO_SVF_EXT = 88;        // ".svf"
constexpr FIO_EXTENSION_TYPE FIO_HEXOUT_EXT = 89;     // ".hexout"
constexpr FIO_EXTENSION_TYPE FIO_RBF_EXT = 91;        // ".rbf"   raw binary
constexpr FIO_EXTENSION_TYPE FIO_MSF_EXT = 92;        // ".msf"   mask settings
constexpr FIO_EXTENSION_TYPE FIO_SMSF_EXT = 93;       // ".smsf"  PMSF verification
constexpr FIO_EXTENSION_TYPE FIO_PMSF_EXT = 94;       // ".pmsf"  partial mask settings
constexpr FIO_EXTENSION_TYPE FIO_PSM_EXT = 96;        // ".psm"
constexpr FIO_EXTENSION_TYPE FIO_PPB_EXT = 97;        // ".ppb"   wrapper
constexpr FIO_EXTENSION_TYPE FIO_ISC_EXT = 100;       // ".isc"   IEEE 1532 data
constexpr FIO_EXTENSION_TYPE FIO_MAP_EXT = 101;       // ".map"
constexpr FIO_EXTENSION_TYPE FIO_TTF_EXT = 103;       // ".ttf"
constexpr FIO_EXTENSION_TYPE FIO_COF_EXT = 105;       // ".cof"   conversion setup
constexpr FIO_EXTENSION_TYPE FIO_RPD_EXT = 106;       // ".rpd"   raw programming data
constexpr FIO_EXTENSION_TYPE FIO_BUD_EXT = 107;       // ".bud"   user-defined devices
constexpr FIO_EXTENSION_TYPE FIO_JIC_EXT = 108;       // ".jic"   JTAG indirect configuration
constexpr FIO_EXTENSION_TYPE FIO_JCF_EXT = 109;       // ".jcf"   JCF chain file
constexpr FIO_EXTENSION_TYPE FIO_KCF_EXT = 110;       // ".kcf"   KCF chain file
constexpr FIO_EXTENSION_TYPE FIO_FLHEX_EXT = 112;     // ".flhex" flash HEX
constexpr FIO_EXTENSION_TYPE FIO_EKP_EXT = 113;       // ".ekp"   key programming
constexpr FIO_EXTENSION_TYPE FIO_HIOF_EXT = 114;      // ".hiof"  HPS I/O configuration
constexpr FIO_EXTENSION_TYPE FIO_DAT_EXT = 145;       // ".dat"
constexpr FIO_EXTENSION_TYPE FIO_PFG_EXT = 243;       // ".pfg"   generator setup
constexpr FIO_EXTENSION_TYPE FIO_PEM_EXT = 244;       // ".pem"   PEM key
constexpr FIO_EXTENSION_TYPE FIO_BKY_EXT = 245;       // ".bky"   root key
constexpr FIO_EXTENSION_TYPE FIO_BEK_EXT = 246;       // ".bek"   encryption key
constexpr FIO_EXTENSION_TYPE FIO_FUSE_EXT = 247;      // ".fuse"  fuse file
constexpr FIO_EXTENSION_TYPE FIO_HPS_FUSE_EXT = 248;  // ".hpsfs" HPS fuse settings
constexpr FIO_EXTENSION_TYPE FIO_SECDATA_EXT = 249;   // ".sdat"  raw security data
constexpr FIO_EXTENSION_TYPE FIO_ZIP_EXT = 250;       // ".zip"   firmware source
constexpr FIO_EXTENSION_TYPE FIO_PUF_EXT = 251;       // ".puf"   PUF data
constexpr FIO_EXTENSION_TYPE FIO_WKEY_EXT = 252;      // ".wkey"  wrapped key
constexpr FIO_EXTENSION_TYPE FIO_CCERT_EXT = 253;     // ".ccert" compact certificate
constexpr FIO_EXTENSION_TYPE FIO_RIM_EXT = 254;       // ".rim"   reference integrity manifest
constexpr FIO_EXTENSION_TYPE FIO_WBF_EXT = 256;       // ".wbf"   writeback
constexpr FIO_EXTENSION_TYPE FIO_WBFTXT_EXT = 257;    // ".wbftxt" writeback text

// File types.
constexpr FIO_FILE_TYPE FIO_FILE_TYPE_NONE = 0;
constexpr FIO_FILE_TYPE FIO_FILE_TYPE_MIF = 39;          // ".mif"
constexpr FIO_FILE_TYPE FIO_FILE_TYPE_HEX = 40;          // ".hex"
constexpr FIO_FILE_TYPE FIO_FILE_TYPE_MIF_DEFAULT = 49;  // ".mif" (default for memory data)
constexpr FIO_FILE_TYPE FIO_FILE_TYPE_LOCK = 50;         // ".blk"  lock file
constexpr FIO_FILE_TYPE FIO_FILE_TYPE_EKP = 51;          // ".ekp"
constexpr FIO_FILE_TYPE FIO_FILE_TYPE_BIN = 54;          // ".bin"  binary raw data
constexpr FIO_FILE_TYPE FIO_FILE_TYPE_JIC = 74;          // ".jic"  JTAG indirect configuration
constexpr FIO_FILE_TYPE FIO_FILE_TYPE_SOF = 75;          // ".sof"  SRAM object
constexpr FIO_FILE_TYPE FIO_FILE_TYPE_POF = 76;          // ".pof"  programmer object
constexpr FIO_FILE_TYPE FIO_FILE_TYPE_RBF = 82;          // ".rbf"  raw binary
constexpr FIO_FILE_TYPE FIO_FILE_TYPE_MSF = 84;          // ".msf"  mask settings
constexpr FIO_FILE_TYPE FIO_FILE_TYPE_PMSF = 85;         // ".pmsf" partial mask settings
constexpr FIO_FILE_TYPE FIO_FILE_TYPE_CDF = 98;          // ".cdf"  chain description
constexpr FIO_FILE_TYPE FIO_FILE_TYPE_ISC = 103;         // ".isc"  IEEE 1532 data
constexpr FIO_FILE_TYPE FIO_FILE_TYPE_BKY = 214;         // ".bky"  root key
constexpr FIO_FILE_TYPE FIO_FILE_TYPE_BEK = 215;         // ".bek"  encryption key
constexpr FIO_FILE_TYPE FIO_FILE_TYPE_FUSE = 216;        // ".fuse" fuse file
constexpr FIO_FILE_TYPE FIO_FILE_TYPE_PUF = 220;         // ".puf"  PUF data (raw file)
constexpr FIO_FILE_TYPE FIO_FILE_TYPE_WKEY = 221;        // ".wkey" wrapped key (raw file)
