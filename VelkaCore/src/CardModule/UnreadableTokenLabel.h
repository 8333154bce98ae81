#ifndef VELKA_UNREADABLETOKENLABEL_H
#define VELKA_UNREADABLETOKENLABEL_H

// The label the maker's card modules show for a token whose own token
// information cannot be read from the card.
constexpr char UNREADABLE_TOKEN_LABEL[] = "Sorvan Smart Card";

#endif
