/* A test companion's exports: every function of its library (SHIM_LIBRARY) under the platform's name; each call is
   counted and goes on to the platform's own function (slots filled by shim.cpp at load). */
#define DELAY_IMPORT(index, library, name)
#include "support/DelayLoadImports.inc"
#undef DELAY_IMPORT

        .section .note.GNU-stack, "", @progbits

        .bss
        .balign 8
        .globl  shimSlots
        .hidden shimSlots
shimSlots:
        .zero   8 * DELAY_IMPORT_COUNT
        .globl  shimCalls
        .hidden shimCalls
shimCalls:
        .zero   8

        .text
#define SHIM_EXPORT(index, name)                              \
        .globl name;                                          \
        .type name, @function;                                \
name:                                                         \
        lock incq shimCalls(%rip);                            \
        jmp *(shimSlots + 8 * index)(%rip);                   \
        .size name, . - name;
#define SHIM_SKIP(index, name)
#define DELAY_IMPORT(index, library, name) SHIM_ENTRY_##library(index, name)
#if SHIM_LIBRARY_IS_CRYPT32
#define SHIM_ENTRY_CRYPT32 SHIM_EXPORT
#define SHIM_ENTRY_ADVAPI32 SHIM_SKIP
#else
#define SHIM_ENTRY_CRYPT32 SHIM_SKIP
#define SHIM_ENTRY_ADVAPI32 SHIM_EXPORT
#endif
#include "support/DelayLoadImports.inc"
