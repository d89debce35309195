/* The devices of the demo chain (data/sim/demo.chain) as the programmer
   window shows them: the SRAM FPGA and the flash CPLD, no operations
   chosen yet. */
JedecChain;
	FileRevision(JESD32A);
	DefaultMfr(DD);

	P ActionCode(Ign)
		Device PartName(ORB140) MfrSpec(OpMask(0));
	P ActionCode(Ign)
		Device PartName(TEV3A36) MfrSpec(OpMask(0));

ChainEnd;
