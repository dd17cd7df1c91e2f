// The floor of a shell hook that starts a program: one exec of a program that does nothing,
// linked statically where q is, so that it costs what starting any program costs at least.
int main() {
  return 0;
}
