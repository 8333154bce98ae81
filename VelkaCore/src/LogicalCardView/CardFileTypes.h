#ifndef VELKA_CARDFILETYPES_H
#define VELKA_CARDFILETYPES_H

// Numbers the logical card view carries for the card modules; their values
// belong to the modules (FILETYPE 1 is a record file, 0 a transparent one).
typedef unsigned int FILETYPE;
typedef unsigned int QEL_CARD_FILE_ACCESS_CONDITION;
typedef unsigned int QEL_CARD_DIRECTORY_ACCESS_CONDITION;

#endif
