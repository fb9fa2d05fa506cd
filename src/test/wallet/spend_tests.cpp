// Tests of the wallet core on the wallet fixture.
