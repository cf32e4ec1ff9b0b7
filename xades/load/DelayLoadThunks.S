/* The binding table of libtessarin-xades.so: the link routes every call of a crypt32 or advapi32 function to its
   thunk here (ld --wrap), and the thunk jumps through the function's slot. A slot first holds its first-call stub,
   which saves the argument registers, has DelayLoadBind (support/DelayLoadBinding.cpp) bind the function, stores
   the address in the slot and jumps to it with the caller's arguments; later calls go straight through. No
   signature is needed: the thunk leaves the arguments untouched. */
        .section .note.GNU-stack, "", @progbits

        .data
        .balign 8
        .type   delayLoadSlots, @object
delayLoadSlots:
#define DELAY_IMPORT(index, library, name) .quad delayLoadStub_##name;
#include "support/DelayLoadImports.inc"
#undef DELAY_IMPORT

        .text
#define DELAY_IMPORT(index, library, name)                    \
        .globl __wrap_##name;                                 \
        .hidden __wrap_##name;                                \
        .type __wrap_##name, @function;                       \
__wrap_##name:                                                \
        jmp *(delayLoadSlots + 8 * index)(%rip);              \
        .size __wrap_##name, . - __wrap_##name;               \
delayLoadStub_##name:                                         \
        pushq $index;                                         \
        jmp delayLoadFirstCall;
#include "support/DelayLoadImports.inc"
#undef DELAY_IMPORT

/* Entered with the slot index pushed over the caller's return address. */
        .type   delayLoadFirstCall, @function
delayLoadFirstCall:
        pushq   %rdi
        pushq   %rsi
        pushq   %rdx
        pushq   %rcx
        pushq   %r8
        pushq   %r9
        pushq   %rax
        subq    $136, %rsp              /* 16-byte aligned for the call */
        movdqu  %xmm0, 0(%rsp)
        movdqu  %xmm1, 16(%rsp)
        movdqu  %xmm2, 32(%rsp)
        movdqu  %xmm3, 48(%rsp)
        movdqu  %xmm4, 64(%rsp)
        movdqu  %xmm5, 80(%rsp)
        movdqu  %xmm6, 96(%rsp)
        movdqu  %xmm7, 112(%rsp)
        movl    192(%rsp), %edi         /* the slot index */
        call    DelayLoadBind@PLT
        movq    192(%rsp), %r11
        leaq    delayLoadSlots(%rip), %r10
        movq    %rax, (%r10,%r11,8)
        movq    %rax, %r11
        movdqu  0(%rsp), %xmm0
        movdqu  16(%rsp), %xmm1
        movdqu  32(%rsp), %xmm2
        movdqu  48(%rsp), %xmm3
        movdqu  64(%rsp), %xmm4
        movdqu  80(%rsp), %xmm5
        movdqu  96(%rsp), %xmm6
        movdqu  112(%rsp), %xmm7
        addq    $136, %rsp
        popq    %rax
        popq    %r9
        popq    %r8
        popq    %rcx
        popq    %rdx
        popq    %rsi
        popq    %rdi
        addq    $8, %rsp                /* the slot index */
        jmp     *%r11
        .size   delayLoadFirstCall, . - delayLoadFirstCall
