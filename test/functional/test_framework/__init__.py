"""End-to-end test framework: real quorvalentond processes on regtest."""
