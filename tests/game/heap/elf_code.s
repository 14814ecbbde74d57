# Functions in .text, a local label and a data object.
    .text
    .globl start
    .type start, @function
start:
    nop
    ret
    .size start, 2
    .type helper, @function
helper:
    ret
    .size helper, 1
    .data
    .type counter, @object
counter:
    .long 5
    .size counter, 4
