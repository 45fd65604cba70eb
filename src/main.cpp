/*
 * Hands the arguments after the program's name to the application, with no extra commands.
 */
#include "app/run.hpp"

int main(int argc, char** argv) {
  larkspur::app::run({.args = {argv + 1, argv + argc}, .extra_commands = {}});
}
