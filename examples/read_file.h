/* Reading a whole input file, for the example hosts and the programs that sign seed documents like them. */
#ifndef TESSARIN_EXAMPLES_READ_FILE_H
#define TESSARIN_EXAMPLES_READ_FILE_H

/* The whole file in a new buffer (to be freed with free()) and its length in *size; NULL on failure. */
unsigned char* read_file(const char* path, long* size);

#endif
