// placeholder demo program
int main() { return 0; }
