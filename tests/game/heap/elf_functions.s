# Two absolute function symbols and one data object: the address index input.
    .globl low_fn
    .type low_fn, @function
    .set low_fn, 0x1234
    .globl high_fn
    .type high_fn, @function
    .set high_fn, 0x5678
    .data
    .globl table
    .type table, @object
    .size table, 4
table:
    .long 1
