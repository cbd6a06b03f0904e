// The expectation panel, for `import … from "../ui/expect"`.
export * from "./expect";
