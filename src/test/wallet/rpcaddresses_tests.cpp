// Tests of the address, label, address description, balance and
// received-amount commands.
