/* The checks are static assertions in the other files of this folder: building is the test. */
int main(void) { return 0; }
