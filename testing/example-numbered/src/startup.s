# Reset entry: sets up the stack, clears .bss and calls main.
        .include "quillwatchsupport.inc"

        .section .bss
        .balign 16
stack_bottom:
        .skip 4096
stack_top:

        .text
        .globl _start
_start:
        movl $stack_top, %esp
        __TRACE 0x4a
        movl $__bss_start, %edi
        movl $_end, %ecx
        subl %edi, %ecx
        xorl %eax, %eax
        rep stosb
        call main
        # main never returns; if it does, report its value and halt.
        __LOG 0x16, %eax
halt:
        cli
        hlt
        jmp halt
