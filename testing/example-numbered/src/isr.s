# Interrupt entry stubs: they save the registers and call the C handlers.
        .include "quillwatchsupport.inc"

        .text
        .globl isr_timer
isr_timer:
        pushal
        call scheduler_tick
        popal
        iret

        .globl isr_uart
isr_uart:
        pushal
        __TRACE 0x49
        call uart_service
        popal
        iret

        .globl isr_fault
isr_fault:
        # The processor pushed an error code; log it with the faulting address.
        pushal
        movl 32(%esp), %eax
        __LOG 0x19, %eax
        movl 36(%esp), %eax
        __LOG 0x52, %eax
        popal
        addl $4, %esp
        iret
