/* flash_examine.pof (of the current folder) into the CFI flash behind the
   parallel flash loader of pfl.chain's ORB140: erase, blank-check, program
   and verify. */
JedecChain;
	FileRevision(JESD32A);
	DefaultMfr(DD);

	P ActionCode(Ign)
		Device PartName(ORB140) MfrSpec(OpMask(0) SEC_Device(CFI_8MB) Child_OpMask(1 135) PFLPath("flash_examine.pof"));

ChainEnd;
