// What the scripted test Engine needs from the system it runs on.
#pragma once

#include <string>

// The Engine ends when the test that started it does.
void end_with_parent();

long process_id();

// Standard input and output carry bytes as they are.
void use_binary_streams();

// The handles (descriptors) this process inherited besides its three
// standard streams, as text; empty when there are none.
std::string inherited_handles();

// Who may open this process's standard input, in the system's own notation
// (on Windows the access list as SDDL); empty where pipes have no such list.
std::string input_access();

// The path of this program's own file, as the system started it.
std::string own_program();

// Closes this process's standard input (Windows: the standard handle too,
// which the C runtime may hold a copy of).
void close_input();

// Opens `path` for reading, sharing it for reading only (Windows: nobody may
// write, rename or delete it then), and keeps it open; false when it cannot.
bool hold_file(const std::string& path);
