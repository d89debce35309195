/* The CFI flash behind the parallel flash loader of pfl.chain's ORB140,
   examined into flash_examine.pof in the current folder. */
JedecChain;
	FileRevision(JESD32A);
	DefaultMfr(DD);

	P ActionCode(Ign)
		Device PartName(ORB140) MfrSpec(OpMask(0) SEC_Device(CFI_8MB) Child_OpMask(1 8));

ChainEnd;
