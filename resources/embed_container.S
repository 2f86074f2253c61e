/* The database container as the allocated, read-only section
 * .urldb.container of the module image, byte for byte as the container file.
 * It defines no symbol, so it adds nothing to the module's exports. */
        .section .urldb.container,"a",@progbits
        .balign 16
        .incbin URLDB_CONTAINER_FILE

        .section .note.GNU-stack,"",@progbits
