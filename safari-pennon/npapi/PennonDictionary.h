#ifndef PENNON_PENNONDICTIONARY_H
#define PENNON_PENNONDICTIONARY_H

#include <map>
#include <string>

// A request of the page or a reply to it: texts by key.
using PennonDictionary = std::map<std::string, std::string>;

#endif
